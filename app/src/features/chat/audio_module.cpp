#include "features/chat/audio_module.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>

#include <iterator>

#ifdef Q_OS_UNIX
#include <dlfcn.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace veldra::audio {

namespace {

// Beside the code that asks for it: the app library when installed, each program in a build tree.
QString moduleFolder()
{
#ifdef Q_OS_UNIX
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&module), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
#endif
#ifdef Q_OS_WIN
    HMODULE self = nullptr;
    if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                           reinterpret_cast<LPCWSTR>(&module), &self)) {
        wchar_t path[MAX_PATH * 4];
        const DWORD n = GetModuleFileNameW(self, path, DWORD(std::size(path)));
        if (n > 0 && n < std::size(path))
            return QFileInfo(QString::fromWCharArray(path, int(n))).absolutePath();
    }
#endif
    return QCoreApplication::applicationDirPath();
}

} // namespace

const Module *module(QString *error)
{
    static QString failure;
    static const Module *const loaded = []() -> const Module * {
        // Never unloaded: the objects it makes live as long as the session.
        QLibrary library(moduleFolder() + QStringLiteral("/libveldra_audio"));
        auto *entry = reinterpret_cast<VeldraAudioEntry *>(library.resolve(VELDRA_AUDIO_ENTRY));
        if (!entry) {
            failure = library.errorString();
            return nullptr;
        }
        return entry();
    }();
    if (!loaded && error)
        *error = failure;
    return loaded;
}

} // namespace veldra::audio
