# Warnings for our own targets only; third-party headers come in as system includes.
# A switch over one of our enums that misses a value is an error: the kinds that travel (alert
# reason, recording error) rely on it to find every place a new value needs handling.
function(orvanta_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Werror=switch)
endfunction()
