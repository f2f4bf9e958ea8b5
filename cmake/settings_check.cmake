# orv_check_setting(NAME VALUE): stops with a FATAL_ERROR naming NAME when VALUE is empty or
# holds a space, a control character, a double quote, a semicolon or a backslash. Settings
# become parts of URIs and C++ string literals; none of these belongs in either.
function(orv_check_setting name value)
  if(value STREQUAL "")
    message(FATAL_ERROR "${name} is empty; it needs a value")
  endif()
  # Character by character code: a list of such characters would not survive as a list.
  foreach(code RANGE 1 34)
    if(code EQUAL 33)
      continue()
    endif()
    list(APPEND codes ${code})
  endforeach()
  list(APPEND codes 59 92 127)
  foreach(code IN LISTS codes)
    string(ASCII ${code} ch)
    string(FIND "${value}" "${ch}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "${name} holds a space, control character, quote, semicolon or "
                          "backslash (character code ${code} at position ${at}); settings "
                          "must be single words such as store ids and URLs")
    endif()
  endforeach()
endfunction()
