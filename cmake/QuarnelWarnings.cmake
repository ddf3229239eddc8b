# Compiler flags shared by every target of the project.
add_library(quarnel_flags INTERFACE)
target_compile_options(quarnel_flags INTERFACE
  -Wall -Wextra -Wconversion -Wsign-conversion -Wshadow -Wnon-virtual-dtor
  -ffp-contract=off)
if(QUARNEL_WERROR)
  target_compile_options(quarnel_flags INTERFACE -Werror)
endif()
if(QUARNEL_SANITIZE)
  # The sanitizers' instrumentation makes GCC see values it cannot prove
  # set (inside the standard library's std::function and regex among
  # them): its maybe-uninitialized warning is not meaningful there.
  target_compile_options(quarnel_flags INTERFACE
    -fsanitize=${QUARNEL_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all
    -Wno-maybe-uninitialized)
  target_link_options(quarnel_flags INTERFACE -fsanitize=${QUARNEL_SANITIZE})
endif()
