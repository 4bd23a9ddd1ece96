# KELO_SANITIZE: the checkers every target is built and linked with, as -fsanitize= takes them
# ("address,undefined", "thread"); empty (the default) builds without any.
#
# The undefined-behaviour checks stop the program at their first finding, so that a finding
# fails its test. Their vptr check is left out: JavaScriptCore, built without it, runs our
# copy of libstdc++'s shared-pointer code from its destructors, where the check reports a
# type mismatch that is not one.
set(KELO_SANITIZE "" CACHE STRING "Sanitizers to build with (-fsanitize=...: address,undefined or thread); empty: none")

if(KELO_SANITIZE)
  set(kelo_sanitize_flags -fsanitize=${KELO_SANITIZE} -fno-omit-frame-pointer)
  if(KELO_SANITIZE MATCHES "(^|,)undefined(,|$)")
    list(APPEND kelo_sanitize_flags -fno-sanitize=vptr -fno-sanitize-recover=undefined)
  endif()
  add_compile_options(${kelo_sanitize_flags})
  add_link_options(${kelo_sanitize_flags})
  message(STATUS "Kelo: built with ${kelo_sanitize_flags}")
endif()
