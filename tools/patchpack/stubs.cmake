# Launcher stubs beside patchpack, where `patchpack build` looks for them
# when no --stub is given:
#
#   <folder of patchpack>/stubs/launcher-win32.exe   --target win32
#   <folder of patchpack>/stubs/launcher-win64.exe   --target win64
#   <folder of patchpack>/stubs/launcher-native      --target native
#
# One build makes one target's launcher, so two sources fill the folder:
# - this build's own launcher (the target named by QORN_LAUNCHER_TARGET),
#   copied under this build's stub name whenever it is built;
# - QORN_STUB_DIR, a folder holding stubs under the names above (collected
#   from the win32 and win64 builds), copied after each build of patchpack.
set(QORN_STUB_DIR "" CACHE PATH "Folder with launcher stubs (launcher-win32.exe, ...) to place beside patchpack")
set(QORN_LAUNCHER_TARGET launcher CACHE STRING "The launcher program target copied into patchpack's stubs folder")

if(QORN_STUB_DIR)
  add_custom_command(TARGET patchpack POST_BUILD
                     COMMAND ${CMAKE_COMMAND} -DSTUB_DIR=${QORN_STUB_DIR} -DDEST=$<TARGET_FILE_DIR:patchpack>/stubs
                             -P ${CMAKE_CURRENT_LIST_DIR}/copy_stubs.cmake)
endif()

function(qorn_patchpack_own_stub)
  if(NOT TARGET ${QORN_LAUNCHER_TARGET} OR NOT TARGET patchpack)
    return()
  endif()
  if(NOT WIN32)
    set(name launcher-native)
  elseif(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(name launcher-win64.exe)
  else()
    set(name launcher-win32.exe)
  endif()
  add_custom_target(patchpack_own_stub ALL
                    COMMAND ${CMAKE_COMMAND} -E make_directory $<TARGET_FILE_DIR:patchpack>/stubs
                    COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:${QORN_LAUNCHER_TARGET}>
                            $<TARGET_FILE_DIR:patchpack>/stubs/${name}
                    DEPENDS ${QORN_LAUNCHER_TARGET} patchpack)
endfunction()
# The top-level CMakeLists.txt adds src/ before tools/: the launcher's target
# is known by now.
qorn_patchpack_own_stub()
