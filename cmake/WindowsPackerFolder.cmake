# The folder for Windows users: the Windows packer and the launcher kit beside it, nothing
# else needed, and the same folder as a zip file to download.
#
#   dist/vornix-onefile-<version>-windows-x64/vornix-onefile.exe
#   dist/vornix-onefile-<version>-windows-x64/kit/kit.txt, launcher.exe
#   dist/vornix-onefile-<version>-windows-x64.zip
#
# The packer finds a kit folder beside itself without --kit (packer/kit.h).
set(VORNIX_WINDOWS_FOLDER_NAME vornix-onefile-${PROJECT_VERSION}-windows-x64)
set(VORNIX_WINDOWS_FOLDER ${PROJECT_BINARY_DIR}/dist/${VORNIX_WINDOWS_FOLDER_NAME})
set(windows_zip ${PROJECT_BINARY_DIR}/dist/${VORNIX_WINDOWS_FOLDER_NAME}.zip)
add_custom_target(windows_packer_folder ALL
  # A fresh folder each time, so that nothing left from an earlier build is shipped.
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${VORNIX_WINDOWS_FOLDER} ${windows_zip}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORNIX_WINDOWS_FOLDER}
  COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:vornix-onefile> ${VORNIX_WINDOWS_FOLDER}/
  COMMAND ${CMAKE_COMMAND} -E make_directory ${VORNIX_WINDOWS_FOLDER}/kit
  COMMAND ${CMAKE_COMMAND} -E copy ${VORNIX_KIT_DIR}/kit.txt ${VORNIX_KIT_IMAGE} ${VORNIX_WINDOWS_FOLDER}/kit/
  COMMAND ${CMAKE_COMMAND} -E chdir ${PROJECT_BINARY_DIR}/dist
          ${CMAKE_COMMAND} -E tar cf ${windows_zip} --format=zip ${VORNIX_WINDOWS_FOLDER_NAME}
  DEPENDS vornix-onefile launcher_kit
  BYPRODUCTS ${windows_zip}
  VERBATIM
  COMMENT "Assembling the folder for Windows users")
