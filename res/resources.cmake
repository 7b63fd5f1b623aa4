# llvm-rc keeps the script's order (GNU windres sorts the data, which would put
# "LASTRES" first), so the anchor's 4 bytes end .rsrc. The script is Windows-1252.
find_program(LLVM_RC NAMES llvm-rc llvm-rc-14 REQUIRED)
find_program(LLVM_CVTRES NAMES llvm-cvtres llvm-cvtres-14 REQUIRED)
# Included by the directory that links the stub, which owns the command.
set(QMINST_RES_DIR ${CMAKE_SOURCE_DIR}/res)
set(MINGW_INCLUDE /usr/share/mingw-w64/include)
set(RES_OUT ${CMAKE_CURRENT_BINARY_DIR}/installer.res)
set(RES_OBJ ${CMAKE_CURRENT_BINARY_DIR}/installer_res.obj)
add_custom_command(OUTPUT ${RES_OBJ}
    COMMAND ${LLVM_RC} -I ${MINGW_INCLUDE} -I ${QMINST_RES_DIR} -L 0x409 -C 1252
            -FO ${RES_OUT} ${QMINST_RES_DIR}/installer.rc
    COMMAND ${LLVM_CVTRES} /machine:x86 /out:${RES_OBJ} ${RES_OUT}
    DEPENDS ${QMINST_RES_DIR}/installer.rc ${QMINST_RES_DIR}/resource.h
            ${QMINST_RES_DIR}/installer.ico
    WORKING_DIRECTORY ${QMINST_RES_DIR}
    VERBATIM)
set_source_files_properties(${RES_OBJ} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
set(QMINST_RESOURCE_OBJECT ${RES_OBJ})
