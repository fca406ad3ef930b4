# The flags a distribution builds a package with, as the "packaged" preset
# uses them: what Debian 13's dpkg-buildflags gives with hardening=+all
# (its file-prefix map on this tree), plus link-time optimisation and calls
# that bypass the PLT.  The processor's own control-flow protection differs
# by architecture, as it does there.
if(CMAKE_HOST_SYSTEM_PROCESSOR MATCHES "^(aarch64|arm64)$")
  set(control_flow_protection "-mbranch-protection=standard")
else()
  set(control_flow_protection "-fcf-protection")
endif()
get_filename_component(tree "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
set(CMAKE_CXX_FLAGS_INIT "-Wdate-time -D_FORTIFY_SOURCE=2 -g -O2 -ffile-prefix-map=\"${tree}\"=. -fstack-protector-strong -fstack-clash-protection -Wformat -Werror=format-security ${control_flow_protection} -fno-plt -flto=auto")
foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-Wl,-z,relro -Wl,-z,now -flto=auto")
endforeach()
