# Writes the Debian changelog's entries in the form of an RPM %changelog,
# newest first as there, so the .rpm tells the same history:
#   * Sun Dec 13 2026 NAME <MAIL> - 1.2.0-1
#   - the entry's first line
#     and its continuation
function(qz_rpm_changelog debian_changelog rpm_changelog release)
  file(READ ${debian_changelog} text)
  # semicolons in the text would split CMake's lists
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  set(out "")
  set(items "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[a-z0-9][^ ]* \\(([^)]+)\\)")
      set(version ${CMAKE_MATCH_1})
      set(items "")
    elseif(line MATCHES "^  \\* (.*)")
      string(APPEND items "- ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^    (.*)")
      string(APPEND items "  ${CMAKE_MATCH_1}\n")
    elseif(line MATCHES "^ -- (.+>)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
      string(APPEND out "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${CMAKE_MATCH_3} ${CMAKE_MATCH_5} "
                        "${CMAKE_MATCH_1} - ${version}-${release}\n${items}\n")
    endif()
  endforeach()
  string(REPLACE "<semicolon>" ";" out "${out}")
  # rpmbuild expands macros in %changelog
  string(REPLACE "%" "%%" out "${out}")
  string(STRIP "${out}" out)
  file(WRITE ${rpm_changelog} "${out}\n")
endfunction()
