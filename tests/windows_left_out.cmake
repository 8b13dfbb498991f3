# Tests of the Windows build (run under wine) left out, with what each needs that only the Linux
# build has. Every other test of tests/unit, tests/widgets and tests/e2e is built and run.
set(VELDRA_WINDOWS_LEFT_OUT
  # The freedesktop notification service on a D-Bus session bus; Windows shows notices in the
  # notification area instead.
  test_desktop_notifications
  test_desktop_notifications_live
  # systemd-logind's sleep signal over D-Bus; Windows reports a wake-up with WM_POWERBROADCAST
  # (tests/windows/test_power_broadcast_win.cpp).
  test_power_events
)

# Test functions left out, as <test>:<function>; the rest of each program runs.
set(VELDRA_WINDOWS_LEFT_OUT_FUNCTIONS
  # QFile::link makes Explorer shortcuts on Windows, not the symbolic links this is about.
  test_downloads:save_besideALink_neverWritesThroughIt
  # Recording needs a microphone, which wine's sound system does not give a headless run; the
  # Linux build records from its private sound server's virtual source.
  test_chat:composer_recordsAVoiceNote
  test_chat:composer_recordingStopsAndWaitsInItsConversation
  test_chat:composer_recordingAtItsLimitWaitsForSend
  test_files_e2e:sentFilesArriveLiveAndOpen
  # Voice notes are AAC; wine's Media Foundation has no AAC decoder.
  test_chat:voiceNote_playsToItsEnd
)
