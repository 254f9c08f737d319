# Fails unless README contains EXAMPLE word for word.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${readme}" "${example}" position)
if(position EQUAL -1)
  message(FATAL_ERROR "${README} does not quote ${EXAMPLE} as it stands; copy the file into its code block")
endif()
