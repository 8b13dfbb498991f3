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
