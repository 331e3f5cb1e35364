# qvt_define_program_paths(TARGET NAME=PROGRAM ...): defines each NAME, for TARGET's
# sources, as the path of PROGRAM relative to TARGET's own folder in the build tree.
# Relative, so that the objects are the same in every clone and a fresh clone reuses
# them from ccache; tests/support/BuiltProgram.h turns it into a full path at run time.
function(qvt_define_program_paths target)
    get_target_property(from ${target} BINARY_DIR)
    foreach(pair IN LISTS ARGN)
        string(REPLACE "=" ";" parts "${pair}")
        list(GET parts 0 name)
        list(GET parts 1 program)
        get_target_property(to ${program} BINARY_DIR)
        file(RELATIVE_PATH folder "${from}" "${to}")
        if(folder STREQUAL "")
            set(folder ".")
        endif()
        target_compile_definitions(${target} PRIVATE
            ${name}="${folder}/$<TARGET_FILE_NAME:${program}>")
        add_dependencies(${target} ${program})
    endforeach()
endfunction()
