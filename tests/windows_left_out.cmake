# Tests of the Windows build (run under wine) left out, with what each needs that only the Linux
# build has. Every other test of tests/unit, tests/widgets and tests/e2e is built and run.
set(VELDRA_WINDOWS_LEFT_OUT
  # The freedesktop notification service on a D-Bus session bus; Windows shows notices in the
  # notification area instead.
  test_desktop_notifications
  test_desktop_notifications_live
)
