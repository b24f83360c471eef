# The ads adapter: a library of its own so its tests need neither WebKit nor the bridge.
tobble_library(tobble_admob SOURCES ${CMAKE_CURRENT_LIST_DIR}/admob.cpp ${CMAKE_CURRENT_LIST_DIR}/admob_register.cpp
  DEPS tobble_ads tobble_boot tobble_dialogs)
