# cmake -DCHECKER=… -DSOURCE_DIR=… -DWORK_DIR=… -DGENERATOR=… -P appsecret_test.cmake
include(${CHECKER})

# Runs the checker on `value`; `expected` is ACCEPTED or REFUSED.
function(expect value expected)
  execute_process(COMMAND ${CMAKE_COMMAND} "-DSCHEMORA_APP_SECRET=${value}" -P ${CHECKER}
    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(expected STREQUAL "ACCEPTED" AND NOT rc EQUAL 0)
    message(SEND_ERROR "refused a well-formed secret: ${err}")
  elseif(expected STREQUAL "REFUSED")
    if(rc EQUAL 0)
      message(SEND_ERROR "accepted the malformed secret [${value}]")
    elseif(NOT err MATCHES "SCHEMORA_APP_SECRET must be a lower-case UUID")
      message(SEND_ERROR "refused [${value}] without saying why: ${err}")
    endif()
    string(FIND "${out}${err}" "${value}" shown)
    if(NOT value STREQUAL "" AND shown GREATER_EQUAL 0)
      message(SEND_ERROR "the refusal shows the value")
    endif()
  endif()
endfunction()

expect([=[3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e93]=] ACCEPTED) # the project's value
expect([=[00000000-0000-0000-0000-000000000000]=] ACCEPTED)
expect([=[3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e9"]=] REFUSED)    # a quotation mark
expect([=[3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e9\]=] REFUSED)    # a backslash
expect([=[3F2A9C4E-7B1D-4E8A-9C65-0D2F4B7A1E93]=] REFUSED)    # upper case
expect([=[3f2a9c4e7b1d4e8a9c650d2f4b7a1e93]=] REFUSED)        # no hyphens
expect([=[3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e931]=] REFUSED)   # 37 characters
expect([=[3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e9]=] REFUSED)     # 35 characters
expect([=[{3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e93}]=] REFUSED)  # braces
expect([=[ 3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e93]=] REFUSED)   # a space
expect([=[3f2a9c4g-7b1d-4e8a-9c65-0d2f4b7a1e93]=] REFUSED)    # not hexadecimal
expect("" REFUSED)

# The literal: nothing can end it early.
foreach(pair
    "plain|\"abc\""
    "quote|\"a\\\"b\""
    "backslash|\"a\\\\b\""
    "newline|\"a\\nb\"")
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 name)
  list(GET pair 1 expected)
  if(name STREQUAL "plain")
    set(value "abc")
  elseif(name STREQUAL "quote")
    set(value "a\"b")
  elseif(name STREQUAL "backslash")
    set(value "a\\b")
  else()
    set(value "a\nb")
  endif()
  schemora_cxx_string_literal(literal "${value}")
  if(NOT literal STREQUAL expected)
    message(SEND_ERROR "${name}: literal ${literal}, expected ${expected}")
  endif()
endforeach()

# The real project refuses a malformed value when it is configured, before anything is generated.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -S ${SOURCE_DIR} -B ${WORK_DIR} -G ${GENERATOR}
    -DSCHEMORA_BUILD_TESTS=OFF -DSCHEMORA_BUILD_BENCH=OFF
    "-DSCHEMORA_APP_SECRET=3f2a9c4e-7b1d-4e8a-9c65-0d2f4b7a1e9\""
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(SEND_ERROR "the project configured with a quotation mark in its secret")
elseif(NOT err MATCHES "SCHEMORA_APP_SECRET must be a lower-case UUID")
  message(SEND_ERROR "the project's configure failed for another reason: ${err}")
endif()
if(EXISTS ${WORK_DIR}/platform/generated/platform/appsecret.h)
  message(SEND_ERROR "the secret's header was generated")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
