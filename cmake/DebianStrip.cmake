# Run by CPack (CPACK_PRE_BUILD_SCRIPTS) on the programs installed into its staging
# folder, before the .deb is made of them: what dh_strip does. Each program's debug
# information goes into a file named by its build ID, under a folder beside the
# staging one that DebianDbgsym.cmake makes the -dbgsym package of, and the program
# is stripped of it and of the .comment and .note sections (compiler versions and the
# like), of no use to a program that runs.
set(dbgsym_root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}-debug")
file(REMOVE_RECURSE "${dbgsym_root}")
file(GLOB programs "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin/*")
if(NOT programs)
    message(FATAL_ERROR "DebianStrip: no programs in ${CPACK_TEMPORARY_INSTALL_DIRECTORY}/usr/bin")
endif()

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "DebianStrip: ${ARGN} failed: ${error}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()

foreach(program IN LISTS programs)
    run(readelf --notes "${program}")
    if(NOT output MATCHES "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)")
        message(FATAL_ERROR "DebianStrip: ${program} has no build ID")
    endif()
    set(debug "${dbgsym_root}/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug")
    get_filename_component(debug_dir "${debug}" DIRECTORY)
    file(MAKE_DIRECTORY "${debug_dir}")
    run(objcopy --only-keep-debug --compress-debug-sections "${program}" "${debug}")
    file(CHMOD "${debug}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    run(objcopy --strip-unneeded --remove-section=.comment --remove-section=.note "${program}")
endforeach()
