# The ads adapter: a library of its own so its tests need neither WebKit nor the bridge.
set(TOBBLE_ADMOB_SOURCES "admob.cpp" "admob_register.cpp")
list(TRANSFORM TOBBLE_ADMOB_SOURCES PREPEND "${CMAKE_CURRENT_LIST_DIR}/")
tobble_library(tobble_admob SOURCES ${TOBBLE_ADMOB_SOURCES} DEPS tobble_ads tobble_foundation tobble_dialogs)
