# The application secret: its form, checked at configure time, and its C++ string literal.
# Included by platform/CMakeLists.txt. Run as a script it checks one value and prints nothing of it:
#   cmake -DSCHEMORA_APP_SECRET=<value> -P platform/appsecret.cmake

# A lower-case UUID: 8-4-4-4-12 hexadecimal digits. The value is never echoed: it is a secret.
function(schemora_check_app_secret value)
  set(hex "[0-9a-f]")
  string(REPEAT "${hex}" 4 hex4)
  string(REPEAT "${hex}" 8 hex8)
  string(REPEAT "${hex}" 12 hex12)
  if(NOT value MATCHES "^${hex8}-${hex4}-${hex4}-${hex4}-${hex12}$")
    string(LENGTH "${value}" length)
    message(FATAL_ERROR "SCHEMORA_APP_SECRET must be a lower-case UUID (8-4-4-4-12 hexadecimal digits "
                        "a-f and 0-9, 36 characters); the value given (${length} characters) is not.")
  endif()
endfunction()

# Sets `out` to `value` as a C++ narrow string literal, quotes included: nothing in the value can
# end the literal or become code.
function(schemora_cxx_string_literal out value)
  string(REPLACE "\\" "\\\\" escaped "${value}")
  string(REPLACE "\"" "\\\"" escaped "${escaped}")
  string(REPLACE "\n" "\\n" escaped "${escaped}")
  string(REPLACE "\r" "\\r" escaped "${escaped}")
  string(REPLACE "\t" "\\t" escaped "${escaped}")
  set(${out} "\"${escaped}\"" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
  schemora_check_app_secret("${SCHEMORA_APP_SECRET}")
endif()
