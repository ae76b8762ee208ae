# The platform's DSDT, compiled from its ASL source at build time and compiled into the
# platform as a byte array (kPlatformDsdtAml). Warnings of the ASL compiler fail the build.
find_program(FW_IASL iasl REQUIRED)
set(fw_acpi_asl ${CMAKE_CURRENT_LIST_DIR}/PlatformDsdt.asl)
set(fw_acpi_out ${CMAKE_CURRENT_BINARY_DIR}/acpi)
add_custom_command(
  OUTPUT ${fw_acpi_out}/PlatformDsdt.aml
  COMMAND ${CMAKE_COMMAND} -E make_directory ${fw_acpi_out}
  COMMAND ${FW_IASL} -vs -we -p ${fw_acpi_out}/PlatformDsdt ${fw_acpi_asl}
  DEPENDS ${fw_acpi_asl}
  COMMENT "Compiling the platform DSDT"
  VERBATIM)
add_custom_command(
  OUTPUT ${fw_acpi_out}/PlatformDsdtAml.cpp
  COMMAND ${CMAKE_COMMAND} -DINPUT=${fw_acpi_out}/PlatformDsdt.aml -DOUTPUT=${fw_acpi_out}/PlatformDsdtAml.cpp
          -DSYMBOL=kPlatformDsdtAml -P ${CMAKE_CURRENT_LIST_DIR}/EmbedBinary.cmake
  DEPENDS ${fw_acpi_out}/PlatformDsdt.aml ${CMAKE_CURRENT_LIST_DIR}/EmbedBinary.cmake
  VERBATIM)
target_sources(fw_platform PRIVATE ${fw_acpi_out}/PlatformDsdtAml.cpp)
