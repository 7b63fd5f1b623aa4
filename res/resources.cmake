# llvm-rc keeps the script's order (GNU windres sorts the data, which would put
# "LASTRES" first), so the anchor's 4 bytes end .rsrc. The script is Windows-1252.
# Both tools take Windows-style options, so an absolute path such as
# /check/... would read as the option /C: "--" ends the options before paths.
find_program(LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)
set(QMINST_RES_DIR ${CMAKE_SOURCE_DIR}/res)
set(QMINST_MINGW_INCLUDE /usr/share/mingw-w64/include)

# Compiles installer.rc to the .res file RES_OUT, in the calling directory. The
# version information takes the project's version.
function(qminst_compile_resources RES_OUT)
  add_custom_command(OUTPUT ${RES_OUT}
      COMMAND ${LLVM_RC} -I ${QMINST_MINGW_INCLUDE} -I ${QMINST_RES_DIR} -L 0x409 -C 1252
              -D QMINST_VERSION=${PROJECT_VERSION}
              -D QMINST_VERSION_MAJOR=${PROJECT_VERSION_MAJOR}
              -D QMINST_VERSION_MINOR=${PROJECT_VERSION_MINOR}
              -D QMINST_VERSION_PATCH=${PROJECT_VERSION_PATCH}
              -FO ${RES_OUT} -- ${QMINST_RES_DIR}/installer.rc
      DEPENDS ${QMINST_RES_DIR}/installer.rc ${QMINST_RES_DIR}/resource.h
              ${QMINST_RES_DIR}/installer.ico ${QMINST_RES_DIR}/installer.manifest
      WORKING_DIRECTORY ${QMINST_RES_DIR}
      VERBATIM)
endfunction()

# Compiles installer.rc to the COFF object RES_OBJ that the stub links.
function(qminst_resource_object RES_OBJ)
  find_program(LLVM_CVTRES NAMES llvm-cvtres llvm-cvtres-14 REQUIRED)
  set(res_out ${CMAKE_CURRENT_BINARY_DIR}/installer.res)
  qminst_compile_resources(${res_out})
  add_custom_command(OUTPUT ${RES_OBJ}
      COMMAND ${LLVM_CVTRES} /machine:x86 /out:${RES_OBJ} -- ${res_out}
      DEPENDS ${res_out}
      VERBATIM)
  set_source_files_properties(${RES_OBJ} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
endfunction()
