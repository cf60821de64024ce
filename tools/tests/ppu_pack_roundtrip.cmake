# ppu-pack end to end: make images, build a package, list and verify it with
# the product's reader, and see a renamed copy refused. The program finds the
# development content key on its own, as an installed program would.
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")

function(run expect_success)
  execute_process(COMMAND ${PPU_PACK} ${ARGN} WORKING_DIRECTORY "${WORK_DIR}"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expect_success AND NOT rc EQUAL 0)
    message(FATAL_ERROR "ppu-pack ${ARGN} failed (${rc}): ${err}")
  elseif(NOT expect_success AND rc EQUAL 0)
    message(FATAL_ERROR "ppu-pack ${ARGN} should have failed: ${out}")
  endif()
  set(last_out "${out}" PARENT_SCOPE)
  set(last_err "${err}" PARENT_SCOPE)
endfunction()

run(TRUE image --layout ppu2 --firmware 3.20.1 --loader 1.2.3 --build 4711 --values 9,8 --out fw.dfu)
run(TRUE image --layout old0 --firmware 3.19 --loader 1.5 --name BOOT --product 0x1301 --out bl.dfu)
file(WRITE "${WORK_DIR}/catalog.json" [=[
{"Catalog version": "2.0", "Terminal information": {"Terminal type": "530",
  "Firmware supported versions": [{"Version": "3.19.0"}]},
 "File list": [{"File name": "bl.dfu", "Type": "Bootloader"}, {"File name": "fw.dfu", "Type": "Firmware"}]}
]=])
run(TRUE build --catalog catalog.json --key ${SIGNING_KEY} --out demo.ppu bl.dfu fw.dfu)
run(TRUE verify demo.ppu)
run(TRUE list demo.ppu)
foreach(expected "Terminal type: 530" "1. bl.dfu  type Bootloader" "2. fw.dfu  type Firmware"
        "PPU header kind 2: firmware 003.020.001, loader 001.002.003, build 4711"
        "older layout, selector 0: firmware 003.019.---, loader 001.005.---" "idProduct 0x1301")
  string(FIND "${last_out}" "${expected}" at)
  if(at LESS 0)
    message(FATAL_ERROR "list output lacks '${expected}':\n${last_out}")
  endif()
endforeach()

file(COPY_FILE "${WORK_DIR}/demo.ppu" "${WORK_DIR}/renamed.ppu")
run(FALSE verify renamed.ppu)
string(FIND "${last_err}" "refused" at)
if(at LESS 0)
  message(FATAL_ERROR "no clear refusal message: ${last_err}")
endif()
run(FALSE verify missing.ppu)
run(FALSE build --catalog catalog.json --key ${SIGNING_KEY} --out other.ppu no-such-image.dfu)
