# Common compile flags for every Tikora target.
add_library(tikora_flags INTERFACE)
target_compile_options(tikora_flags INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                       -Wcast-align -Wunused -Woverloaded-virtual -Wnull-dereference -Wformat=2)
if(TIKORA_WERROR)
  target_compile_options(tikora_flags INTERFACE -Werror)
endif()
if(TIKORA_SANITIZE)
  target_compile_options(tikora_flags INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                         -fno-sanitize-recover=undefined)
  target_link_options(tikora_flags INTERFACE -fsanitize=address,undefined)
  # GCC 12's flow analysis reports std::function and std::regex members as "maybe uninitialized"
  # once sanitizer instrumentation is added; the normal build keeps the warning as an error.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(tikora_flags INTERFACE -Wno-maybe-uninitialized)
  endif()
endif()

# tikora_library(NAME SOURCES... [DEPS ...]): one static library per src/ folder.
function(tikora_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC tikora_flags ${ARG_DEPS})
endfunction()

# tikora_test_build_settings(TARGET): how a test program's own files are compiled. GoogleTest,
# GoogleMock and the standard headers that nearly every test file includes are parsed once per
# target as a precompiled header instead of once per file. In the optimised build the test code
# itself is compiled for a quick build (-Og, line tables only: a test file took 21 s of CPU at
# -O2 -g and 11 s at -Og -g1), while the code under test, in the libraries, keeps the build type's
# optimisation; a failing test's stack trace still names its lines.
function(tikora_test_build_settings target)
  target_compile_options(${target} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-Og;-g1>")
  target_precompile_headers(${target} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <algorithm>
                            <chrono> <filesystem> <fstream> <functional> <map> <memory> <optional>
                            <set> <sstream> <string> <string_view> <thread> <vector>)
endfunction()

# tikora_test_locations(TARGET NAME VALUE [NAME VALUE ...]): paths that a test program needs,
# each as the macro NAME (TIKORA_SOURCE_DIR, TIKORA_WEB_BINARY, ...; see tests/test_locations.h).
# The values, generator expressions allowed, go into a source file generated for the target, and
# the macros name its variables: a path in a macro would make every file of the target compile
# differently in each clone, and miss the compiler cache.
function(tikora_test_locations target)
  set(text "#include \"test_locations.h\"\n")
  set(args ${ARGN})
  while(args)
    list(POP_FRONT args name value)
    string(TOLOWER ${name} variable)
    string(APPEND text "const char* const tikora::test_location::${variable} = \"${value}\";\n")
    target_compile_definitions(${target} PRIVATE "${name}=::tikora::test_location::${variable}")
  endwhile()
  set(file ${CMAKE_CURRENT_BINARY_DIR}/${target}_locations.cpp)
  file(GENERATE OUTPUT ${file} CONTENT "${text}")
  target_sources(${target} PRIVATE ${file})
endfunction()

# tikora_widget_headers(TARGET): the Qt Widgets headers that most window files include, as a
# precompiled header of the target.
function(tikora_widget_headers target)
  target_precompile_headers(${target} PRIVATE <QAction> <QApplication> <QComboBox> <QDialog>
                            <QDialogButtonBox> <QHBoxLayout> <QHeaderView> <QLabel> <QLineEdit>
                            <QMenuBar> <QPushButton> <QString> <QTableView> <QVBoxLayout> <QWidget>)
endfunction()

# tikora_test(NAME SOURCES... DEPS ... [MAIN file]): a GoogleTest executable whose cases ctest
# lists one by one; MAIN replaces the shared tests/test_main.cpp (the window tests start a
# QApplication). Every test runs once as is and, when LOCALE_RUN is given, once more under a
# daylight-saving time zone and a comma-decimal locale, so that hidden assumptions about C and UTC
# break.
function(tikora_test name)
  cmake_parse_arguments(ARG "LOCALE_RUN" "MAIN" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES} ${ARG_MAIN})
  if(NOT ARG_MAIN)
    target_link_libraries(${name} PRIVATE tikora_test_main)
  endif()
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE tikora_flags ${ARG_DEPS} GTest::gtest GTest::gmock)
  tikora_test_build_settings(${name})
  # The environment is set on the discovered tests by a script that ctest reads after discovery:
  # passed through gtest_discover_tests, the list separator between TZ and LC_ALL is lost and
  # LC_ALL silently dropped.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_LIST ${name}_plain_tests)
  set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_environment.cmake")
  # Every test may use the run's shared PostgreSQL server (tests/CMakeLists.txt).
  set(shared "${TIKORA_TEST_PG_ENVIRONMENT}\" FIXTURES_REQUIRED tikora_pg_server")
  set(text "if(${name}_plain_tests)\n  set_tests_properties(\${${name}_plain_tests} PROPERTIES ENVIRONMENT \"TZ=America/New_York;LC_ALL=C.UTF-8;${shared})\nendif()\n")
  if(ARG_LOCALE_RUN)
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST TEST_SUFFIX ".de_DE"
                         TEST_LIST ${name}_locale_tests)
    string(APPEND text "if(${name}_locale_tests)\n  set_tests_properties(\${${name}_locale_tests} PROPERTIES ENVIRONMENT \"TZ=Europe/Berlin;LC_ALL=de_DE.UTF-8;${shared})\nendif()\n")
  endif()
  file(WRITE "${script}" "${text}")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
endfunction()

# tikora_folder_library(NAME DEPS ...): the library of one src/ folder, from every .cpp in it
# (an interface library while the folder has none yet).
function(tikora_folder_library name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(sources)
    tikora_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE tikora_flags ${ARG_DEPS})
  endif()
endfunction()

# tikora_folder_tests(NAME DEPS ... [LOCALE_RUN] [MAIN file]): one test executable from every
# .cpp of a tests/ folder.
function(tikora_folder_tests name)
  cmake_parse_arguments(ARG "LOCALE_RUN" "MAIN" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(REMOVE_ITEM sources ${ARG_MAIN})
  if(NOT sources)
    return()
  endif()
  set(extra)
  if(ARG_LOCALE_RUN)
    list(APPEND extra LOCALE_RUN)
  endif()
  if(ARG_MAIN)
    list(APPEND extra MAIN ${ARG_MAIN})
  endif()
  tikora_test(${name} ${extra} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

if(TIKORA_FUZZ)
  # Coverage instrumentation for the libraries under test; the fuzzer targets add the driver.
  target_compile_options(tikora_flags INTERFACE -fsanitize=fuzzer-no-link,address,undefined)
  target_link_options(tikora_flags INTERFACE -fsanitize=address,undefined)
endif()
