# What an installation holds beside the binary and the WebGPU library (src/CMakeLists.txt): the manual
# page, bash completion, the systemd units, the copyright and changelog; and the Debian package CPack
# makes of it (scripts/build/package.sh).

set(packaging_dir "${PROJECT_SOURCE_DIR}/packaging")
set(packaging_out "${PROJECT_BINARY_DIR}/packaging")

# The changelog is the release history: its newest entry must be the project's version, and its date
# is the manual page's.
file(STRINGS "${packaging_dir}/changelog" changelog_lines)
list(GET changelog_lines 0 changelog_top)
if(NOT changelog_top MATCHES "^vindrel \\(([^)]+)\\)" OR NOT CMAKE_MATCH_1 STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry should be version ${PROJECT_VERSION}: ${changelog_top}")
endif()
foreach(line IN LISTS changelog_lines)
  if(line MATCHES "^ -- .*  [A-Z][a-z][a-z], ([0-9]+ [A-Z][a-z][a-z] [0-9]+) ")
    set(VINDREL_RELEASE_DATE "${CMAKE_MATCH_1}")
    break()
  endif()
endforeach()
configure_file("${packaging_dir}/vindrel.1.in" "${packaging_out}/vindrel.1" @ONLY)

# Debian wants both compressed at the highest level, without a name or time stamp inside.
set(compressed)
foreach(pair "${packaging_out}/vindrel.1|vindrel.1.gz" "${packaging_dir}/changelog|changelog.gz")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 input)
  list(GET pair 1 output)
  add_custom_command(
    OUTPUT "${packaging_out}/${output}"
    COMMAND gzip -9 -n -c "${input}" > "${packaging_out}/${output}"
    DEPENDS "${input}"
    VERBATIM)
  list(APPEND compressed "${packaging_out}/${output}")
endforeach()
add_custom_target(vindrel_docs ALL DEPENDS ${compressed})

install(FILES "${packaging_out}/vindrel.1.gz" DESTINATION share/man/man1)
install(FILES "${packaging_dir}/vindrel.bash-completion"
  DESTINATION share/bash-completion/completions RENAME vindrel)
install(FILES "${packaging_dir}/sysusers.conf" DESTINATION lib/sysusers.d RENAME vindrel.conf)
install(FILES "${packaging_dir}/copyright" "${packaging_out}/changelog.gz" DESTINATION share/doc/vindrel)

# CPack strips what install(TARGETS) installs, but not the WebGPU library, which ships with its symbol
# table (it is only reached through dlsym); neither needs the compiler's notes Debian strips too.
install(CODE "
  if(CMAKE_INSTALL_DO_STRIP)
    set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
    execute_process(COMMAND \"${CMAKE_STRIP}\" --strip-unneeded --remove-section=.comment --remove-section=.note
      \"\${root}/lib/vindrel/libwgpu_native.so\" COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND \"${CMAKE_STRIP}\" --remove-section=.comment --remove-section=.note
      \"\${root}/bin/vindrel\" COMMAND_ERROR_IS_FATAL ANY)
  endif()")

# The units name the binary by its installed path, known only when installing (cmake --install --prefix,
# or CPack's /usr), so they are written then.
foreach(manager system user)
  install(CODE "
    set(BINDIR \"\${CMAKE_INSTALL_PREFIX}/bin\")
    configure_file(\"${packaging_dir}/systemd/${manager}/vindrel.service.in\"
                   \"${packaging_out}/${manager}/vindrel.service\" @ONLY)")
  install(FILES "${packaging_out}/${manager}/vindrel.service" DESTINATION lib/systemd/${manager})
endforeach()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vindrel)
set(CPACK_PACKAGE_CONTACT "Vindrel developers <dev@vindrel.network>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Native Vindrel Research Network compute client")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# CPack puts the summary first and indents the text; an empty line separates paragraphs.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "vindrel contributes measured GPU throughput to the Vindrel Research
Network: each round back-tests a grid of moving-average crossover strategies
over a synthetic price series in one WebGPU compute dispatch over Vulkan, and
posts the result to the network's results service. Without a usable GPU the
same back-test runs on the CPU.

The package holds the command, a hardened systemd system service and a user
service; neither is enabled on installation.")
# The libraries the binary and the WebGPU library link come from dpkg-shlibdeps; the Vulkan loader is
# opened at run time, where dpkg-shlibdeps cannot see it.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS libvulkan1)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS mesa-vulkan-drivers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
  "${packaging_dir}/postinst" "${packaging_dir}/prerm" "${packaging_dir}/postrm")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
