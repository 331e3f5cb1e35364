# Run by CPack (CPACK_POST_BUILD_SCRIPTS) once the .deb is made: makes the -dbgsym
# package beside it, as debhelper makes one, of the debug information that
# DebianStrip.cmake split off the programs. Its name, version, architecture and
# maintainer are those of the .deb, and it depends on that exact version.
list(FILTER CPACK_PACKAGE_FILES INCLUDE REGEX "\\.deb$")
list(LENGTH CPACK_PACKAGE_FILES count)
if(NOT count EQUAL 1)
    message(FATAL_ERROR "DebianDbgsym: expected one .deb, CPack made: ${CPACK_PACKAGE_FILES}")
endif()
set(deb "${CPACK_PACKAGE_FILES}")
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}-debug")

function(run)
    execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE error
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT result EQUAL 0)
        message(FATAL_ERROR "DebianDbgsym: ${ARGN} failed: ${error}")
    endif()
    set(output "${output}" PARENT_SCOPE)
endfunction()
function(field name variable)
    run(dpkg-deb --field "${deb}" ${name})
    set(${variable} "${output}" PARENT_SCOPE)
endfunction()
field(Package package)
field(Version version)
field(Architecture architecture)
field(Maintainer maintainer)

file(GLOB_RECURSE debug_files RELATIVE "${root}" "${root}/usr/lib/debug/.build-id/*.debug")
if(NOT debug_files)
    message(FATAL_ERROR "DebianDbgsym: no debug information in ${root}")
endif()
set(build_ids "")
set(md5sums "")
foreach(file IN LISTS debug_files)
    string(REGEX REPLACE ".*/([0-9a-f]+)/([0-9a-f]+)\\.debug$" "\\1\\2" id "${file}")
    list(APPEND build_ids ${id})
    file(MD5 "${root}/${file}" md5)
    string(APPEND md5sums "${md5}  ${file}\n")
endforeach()
list(SORT build_ids)
list(JOIN build_ids " " build_ids)

# Its documentation is the package's own, as Debian links it.
file(MAKE_DIRECTORY "${root}/usr/share/doc")
file(CREATE_LINK ${package} "${root}/usr/share/doc/${package}-dbgsym" SYMBOLIC)

run(du -sk --apparent-size "${root}/usr")
string(REGEX MATCH "^[0-9]+" size "${output}")
file(MAKE_DIRECTORY "${root}/DEBIAN")
file(WRITE "${root}/DEBIAN/md5sums" "${md5sums}")
file(WRITE "${root}/DEBIAN/control" "Package: ${package}-dbgsym
Version: ${version}
Architecture: ${architecture}
Maintainer: ${maintainer}
Installed-Size: ${size}
Depends: ${package} (= ${version})
Section: debug
Priority: optional
Auto-Built-Package: debug-symbols
Description: debug symbols for ${package}
Build-Ids: ${build_ids}
")
file(CHMOD "${root}/DEBIAN/md5sums" "${root}/DEBIAN/control"
     PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# Beside the .deb where CPack puts it (the build folder), not in its staging folder.
set(output_dir "${CPACK_PACKAGE_DIRECTORY}")
if(NOT IS_DIRECTORY "${output_dir}")
    message(FATAL_ERROR "DebianDbgsym: no package folder CPACK_PACKAGE_DIRECTORY")
endif()
set(ddeb "${output_dir}/${package}-dbgsym_${version}_${architecture}.ddeb")
run(dpkg-deb --root-owner-group -Zxz --build "${root}" "${ddeb}")
message(STATUS "package: ${ddeb} generated.")
