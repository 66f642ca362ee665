# Compiler settings every OBX target shares.
add_library(obx_common INTERFACE)
target_compile_features(obx_common INTERFACE cxx_std_20)
target_compile_options(obx_common INTERFACE -Wall -Wextra)
target_compile_definitions(obx_common INTERFACE OBX_VERSION="${PROJECT_VERSION}")
target_include_directories(obx_common INTERFACE ${PROJECT_SOURCE_DIR}/src)

if(OBX_SANITIZE)
    target_compile_options(obx_common INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                           -fno-sanitize-recover=undefined)
    target_link_options(obx_common INTERFACE -fsanitize=address,undefined)
endif()
if(OBX_FUZZ)
    target_compile_options(obx_common INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                           -fno-omit-frame-pointer)
    target_link_options(obx_common INTERFACE -fsanitize=address,undefined)
endif()

# Links name to each library given that exists: a subsystem whose folder has no code yet
# has no library to link.
function(obx_link_existing name)
    foreach(dep ${ARGN})
        if(TARGET ${dep} OR dep MATCHES "::")
            target_link_libraries(${name} PUBLIC ${dep})
        endif()
    endforeach()
endfunction()

# One static library per subsystem folder: every .cpp below it, except the widgets
# of ui/ (their own library) and the folders named by EXCLUDE (libraries of their own).
function(obx_subsystem name)
    cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    list(FILTER srcs EXCLUDE REGEX "/ui/")
    foreach(folder ${A_EXCLUDE})
        list(FILTER srcs EXCLUDE REGEX "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/")
    endforeach()
    if(NOT srcs)
        return()
    endif()
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC obx_common)
    obx_link_existing(${name} ${A_DEPS})
endfunction()

# One GoogleTest executable per tests/ folder.
function(obx_test_folder name)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_executable(${name} ${srcs})
    target_link_libraries(${name} PRIVATE obx_test_support GTest::gtest_main GTest::gmock)
    foreach(dep ${A_DEPS})
        if(TARGET ${dep})
            target_link_libraries(${name} PRIVATE ${dep})
        endif()
    endforeach()
    # One variable only: the discovered tests' ENVIRONMENT keeps the first entry of a list.
    # The comma locale the tests make goes to a per-user temporary folder.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60
        PROPERTIES ENVIRONMENT "OBX_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data")
endfunction()

# The widgets of one subsystem: every .cpp of its ui/ folder, one library that links Qt
# Widgets. Only the desktop build has them (OBX_GUI); the headless build never sees them.
function(obx_ui name)
    cmake_parse_arguments(A "" "" "DEPS" ${ARGN})
    if(NOT OBX_GUI)
        return()
    endif()
    file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/ui/*.cpp)
    if(NOT srcs)
        return()
    endif()
    add_library(${name} STATIC ${srcs})
    target_link_libraries(${name} PUBLIC obx_common obx_platform_qt Qt6::Core Qt6::Gui Qt6::Widgets)
    obx_link_existing(${name} ${A_DEPS})
endfunction()

# The pictures and language files the program finds beside its executable (images/, res/, langs/), copied next to
# a target of the build tree after every build of it.
function(obx_copy_assets target)
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/assets/images
                $<TARGET_FILE_DIR:${target}>/images
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/assets/res
                $<TARGET_FILE_DIR:${target}>/res
        COMMAND ${CMAKE_COMMAND} -E copy_directory ${PROJECT_SOURCE_DIR}/assets/langs
                $<TARGET_FILE_DIR:${target}>/langs
        VERBATIM)
endfunction()
