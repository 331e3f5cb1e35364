# qvt-download-list(1) and qvt-sim(1), made at build time by help2man from each
# program's --help and --version, with the sections --help does not hold from
# data/<program>.h2m: the pages cannot fall behind the programs.
option(QVT_MANPAGES "Generate the manual pages with help2man" ${UNIX})
if(NOT QVT_MANPAGES)
    return()
endif()

find_program(QVT_HELP2MAN help2man)
find_program(QVT_GZIP gzip)
if(NOT QVT_HELP2MAN OR NOT QVT_GZIP)
    message(FATAL_ERROR "The manual pages need help2man and gzip (scripts/install-deps "
                        "installs them); configure with -DQVT_MANPAGES=OFF to build without them.")
endif()

set(qvt_man_names
    "qvt-download-list=send lists of records to a QVT data terminal and receive its uploads"
    "qvt-sim=a QVT data terminal in software, behind a pseudo-terminal")
set(qvt_man_pages)
foreach(entry IN LISTS qvt_man_names)
    string(REGEX MATCH "^[^=]+" program "${entry}")
    string(REGEX REPLACE "^[^=]+=" "" name "${entry}")
    set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
    set(include_file ${PROJECT_SOURCE_DIR}/data/${program}.h2m)
    # The programs run as the tests run them: in the sanitizer build, with the same
    # leak suppressions. gzip -n keeps the page free of a time stamp, as Debian wants.
    add_custom_command(
        OUTPUT ${page}.gz
        COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
        COMMAND ${CMAKE_COMMAND} -E env ${QVT_TEST_ENVIRONMENT}
                ${QVT_HELP2MAN} --no-info --section=1 "--name=${name}"
                "--include=${include_file}" "--output=${page}" $<TARGET_FILE:${program}>
        COMMAND ${QVT_GZIP} -9nf ${page}
        DEPENDS ${program} ${include_file}
        COMMENT "Generating the manual page ${program}.1"
        VERBATIM)
    list(APPEND qvt_man_pages ${page}.gz)
endforeach()
add_custom_target(manpages ALL DEPENDS ${qvt_man_pages})
install(FILES ${qvt_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
