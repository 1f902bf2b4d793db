# The command dispatch: routes the page's command calls to the conversion
# commands. GTK-free, so the test driver takes the same path as the app.
add_library(pelmo_dispatch STATIC ${CMAKE_CURRENT_LIST_DIR}/dispatch.cpp)
target_include_directories(pelmo_dispatch PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pelmo_dispatch PUBLIC webframe_core PRIVATE pelmo_conversion)
