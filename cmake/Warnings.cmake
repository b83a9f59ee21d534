# Strict warnings for the project's own targets; third-party headers come in
# as system includes through their imported targets and stay quiet.
function(calvento_target_defaults target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wnon-virtual-dtor
    -Wno-gnu-statement-expression -Wno-unknown-warning-option)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # GCC 12 at -O3 reports -Wrestrict inside libstdc++'s own std::string
    # concatenation (GCC bug 105329), and with the sanitizers at -O2
    # -Wmaybe-uninitialized inside std::regex's std::function; both stay
    # warnings, never errors.
    target_compile_options(${target} PRIVATE -Wno-pedantic -Wno-error=restrict -Wno-error=maybe-uninitialized)
  endif()
  if(CALVENTO_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

if(CALVENTO_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
elseif(CALVENTO_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT CALVENTO_SANITIZE STREQUAL "")
  message(FATAL_ERROR "CALVENTO_SANITIZE must be empty, 'address' or 'thread'")
endif()

# A library made of every source in a folder, so that adding a file needs no
# change here. Usage: calvento_folder_library(name [RECURSE] DIR dir DEPS a b c);
# RECURSE takes the sources of its sub-folders too.
function(calvento_folder_library name)
  cmake_parse_arguments(ARG "RECURSE" "DIR" "DEPS;PRIVATE_DEPS" ${ARGN})
  if(NOT ARG_DIR)
    set(ARG_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(ARG_RECURSE)
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  else()
    file(GLOB sources CONFIGURE_DEPENDS ${ARG_DIR}/*.cpp)
  endif()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    calvento_target_defaults(${name})
  else()
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
  if(sources)
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  else()
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR})
  endif()
endfunction()

# A GoogleTest executable from every *Test.cpp / *_test.cpp in a folder.
function(calvento_test_folder name)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  calvento_target_defaults(${name})
  include(GoogleTest)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS unit)
endfunction()
