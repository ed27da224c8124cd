# Copies the launcher stubs found in STUB_DIR into DEST (run after patchpack
# is built; see stubs.cmake).
file(MAKE_DIRECTORY ${DEST})
foreach(name launcher-win32.exe launcher-win64.exe launcher-native)
  if(EXISTS ${STUB_DIR}/${name})
    file(COPY ${STUB_DIR}/${name} DESTINATION ${DEST})
  endif()
endforeach()
