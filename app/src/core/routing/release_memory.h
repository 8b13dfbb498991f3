#pragma once

namespace veldra::routing {

// glibc keeps what freed widgets and replies leave behind for later use, in the middle of the
// heap where it cannot shrink: after a page or a panel goes, most of its memory. Asks for it to
// go back to the system once the interface has been quiet for a second (the next page's data in
// and laid out); each call restarts that second.
void releaseFreedMemorySoon();

} // namespace veldra::routing
