# tarvix_embed_wgsl(<target> <file.wgsl> <namespace> <symbol>)
# Translates a WGSL shader to SPIR-V at build time (npm package naga-wasm, in
# tools/naga) and adds the words to <target> as a generated source defining
# `const std::uint32_t <namespace>::<symbol>[]` and `<symbol>_words`.
find_program(TARVIX_NODE node REQUIRED)
find_program(TARVIX_SPIRV_VAL spirv-val)
set(TARVIX_NAGA_DIR ${CMAKE_SOURCE_DIR}/tools/naga)

function(tarvix_embed_wgsl target wgsl namespace symbol)
  get_filename_component(input ${wgsl} ABSOLUTE)
  get_filename_component(stem ${wgsl} NAME_WE)
  set(output ${CMAKE_CURRENT_BINARY_DIR}/generated/${stem}_spirv.cpp)
  if(NOT EXISTS ${TARVIX_NAGA_DIR}/node_modules/naga-wasm)
    message(WARNING "naga-wasm is not installed: run tools/install-deps (npm ci in tools/naga)")
  endif()
  set(validate)
  if(TARVIX_SPIRV_VAL)
    set(validate COMMAND ${TARVIX_SPIRV_VAL} --target-env vulkan1.1 ${CMAKE_CURRENT_BINARY_DIR}/generated/${stem}_spirv.spv)
  endif()
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
    COMMAND ${TARVIX_NODE} ${TARVIX_NAGA_DIR}/wgsl-to-spirv.mjs ${input} ${output} ${namespace} ${symbol}
    ${validate}
    DEPENDS ${input} ${TARVIX_NAGA_DIR}/wgsl-to-spirv.mjs ${TARVIX_NAGA_DIR}/package-lock.json
    WORKING_DIRECTORY ${TARVIX_NAGA_DIR}
    COMMENT "WGSL -> SPIR-V: ${stem}.wgsl"
    VERBATIM)
  target_sources(${target} PRIVATE ${output})
endfunction()
