# Reminder alarms read and acknowledge iCalendar files (libical).
pkg_check_modules(HARLUM_ICAL REQUIRED IMPORTED_TARGET libical)
list(APPEND HARLUM_LIB_LINK PkgConfig::HARLUM_ICAL)
list(APPEND HARLUM_LIB_LAZY HARLUM_ICAL)
