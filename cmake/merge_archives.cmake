# Merges static archives into one: OUTPUT from the archives of INPUTS (a ;-list), with the
# archiver AR (GNU ar and llvm-ar read the same MRI script).
set(script "${OUTPUT}.mri")
set(text "create ${OUTPUT}\n")
foreach(input ${INPUTS})
    string(APPEND text "addlib ${input}\n")
endforeach()
string(APPEND text "save\nend\n")
file(WRITE "${script}" "${text}")
file(REMOVE "${OUTPUT}")
execute_process(COMMAND "${AR}" -M INPUT_FILE "${script}" RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "merging the archives into ${OUTPUT} failed")
endif()
