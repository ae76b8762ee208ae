# Size budgets of the firmware build's images, in bytes: each .efi, the HII database's, and all
# of them together. The firmware build fails when an image exceeds them (image_size_budgets);
# the benchmark prints the sizes beside them.
set(FW_IMAGE_BUDGET 32768)
set(FW_HII_IMAGE_BUDGET 65536)
set(FW_IMAGES_BUDGET 262144)

# fw_image_size_budgets(<deliverable>...): a target of the firmware build, run after every
# deliverable is linked, that fails when one of their .efi files is over its budget.
function(fw_image_size_budgets)
  if(NOT FW_BUILD STREQUAL "fw")
    return()
  endif()
  string(REPLACE ";" "," images "${ARGN}")
  add_custom_target(image_size_budgets ALL
    COMMAND ${CMAKE_COMMAND} -DIMAGE_DIR=${CMAKE_BINARY_DIR} -DIMAGES=${images} -DIMAGE_BUDGET=${FW_IMAGE_BUDGET}
            -DHII_IMAGE_BUDGET=${FW_HII_IMAGE_BUDGET} -DIMAGES_BUDGET=${FW_IMAGES_BUDGET}
            -P ${CMAKE_SOURCE_DIR}/cmake/CheckImageBudgets.cmake
    VERBATIM)
  foreach(image ${ARGN})
    if(TARGET ${image})
      add_dependencies(image_size_budgets ${image})
    endif()
  endforeach()
endfunction()
