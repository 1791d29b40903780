# Helpers shared by the source, test and benchmark folders.

# Windows images carry no link time, so that the same sources give the same bytes
# (GNU ld; the ARM64 toolchain's linker takes no such option).
if(MINGW AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_link_options(-Wl,--no-insert-timestamp)
endif()

# Collects the sources of one folder: every .cpp, with the platform files
# (X.Win32.cpp / X.Posix.cpp) chosen for the target being built.
function(lorimand_collect_sources out dir)
  file(GLOB all CONFIGURE_DEPENDS "${dir}/*.cpp" "${dir}/*.c")
  set(result)
  foreach(f IN LISTS all)
    if(f MATCHES "\\.Win32\\.cpp$")
      if(WIN32)
        list(APPEND result ${f})
      endif()
    elseif(f MATCHES "\\.Posix\\.cpp$")
      if(NOT WIN32)
        list(APPEND result ${f})
      endif()
    else()
      list(APPEND result ${f})
    endif()
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# The sources of a folder and of the sub-folders named (a folder laid out in layers).
function(lorimand_collect_folder_sources out dir)
  lorimand_collect_sources(result ${dir})
  foreach(sub IN LISTS ARGN)
    lorimand_collect_sources(sub_sources ${dir}/${sub})
    list(APPEND result ${sub_sources})
  endforeach()
  set(${out} ${result} PARENT_SCOPE)
endfunction()

# One static library per source folder: lorimand_library(Crypto DEPENDS ...); a
# folder laid out in sub-folders names them: lorimand_library(X FOLDERS A B ...)
function(lorimand_library name)
  cmake_parse_arguments(L "" "" "DEPENDS;FOLDERS" ${ARGN})
  lorimand_collect_folder_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR} ${L_FOLDERS})
  if(NOT srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} INTERFACE ${L_DEPENDS})
  else()
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC ${L_DEPENDS})
  endif()
endfunction()

# One test executable per test folder, run once by ctest (natively or under Wine);
# FOLDERS as for lorimand_library.
function(lorimand_tests name)
  cmake_parse_arguments(T "" "" "DEPENDS;FOLDERS" ${ARGN})
  lorimand_collect_folder_sources(srcs ${CMAKE_CURRENT_SOURCE_DIR} ${T_FOLDERS})
  if(NOT srcs)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_link_libraries(${name} PRIVATE ${T_DEPENDS} GTest::gtest GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE
    LORIMAND_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    LORIMAND_TESTDATA_DIR="${PROJECT_SOURCE_DIR}/../shared/testdata")
  lorimand_copy_runtime(${name})
  add_test(NAME ${name} COMMAND ${name} --gtest_brief=1
           WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR})
  if(CMAKE_CROSSCOMPILING AND WIN32)
    # Once the folder has added all its tests.
    cmake_language(DEFER CALL lorimand_own_wine_prefixes)
  elseif(CMAKE_CROSSCOMPILING_EMULATOR)
    # A test that starts its own program again starts it through the emulator.
    list(JOIN CMAKE_CROSSCOMPILING_EMULATOR " " emulator)
    set_property(TEST ${name} APPEND PROPERTY ENVIRONMENT "LORIMAND_TEST_EMULATOR=${emulator}")
  endif()
endfunction()

# Under Wine every test run of the calling folder gets a Wine prefix of its own
# (scripts/wine-run copies the shared one): processes of one prefix share a desktop,
# so tests running in parallel would take the foreground and the focus from each
# other's windows, and share their registry, files and named objects. A run that
# names its prefix itself (LORIMAND_WINEPREFIX) keeps it.
function(lorimand_own_wine_prefixes)
  get_property(dir_tests DIRECTORY PROPERTY TESTS)
  foreach(t IN LISTS dir_tests)
    set_property(TEST ${t} APPEND PROPERTY ENVIRONMENT "LORIMAND_TEST_PREFIX=${t}")
  endforeach()
endfunction()

# Puts the DLLs a Windows executable needs beside it.
function(lorimand_copy_runtime target)
  if(WIN32 AND LORIMAND_SQLITE_DLL)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LORIMAND_SQLITE_DLL} $<TARGET_FILE_DIR:${target}>)
  endif()
  if(WIN32 AND LORIMAND_LIBWEBP_DLL)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${LORIMAND_LIBWEBP_DLL} $<TARGET_FILE_DIR:${target}>)
  endif()
endfunction()
