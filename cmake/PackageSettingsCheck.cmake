# The package-signing settings must have the forms the signature check reads, else the program
# built from them verifies no package at all: the context tag is 12 printable ASCII characters
# without white space, the public key the Base64 text of 32 bytes (44 characters, padded, the pad
# bits zero, as the program's strict decoder asks). Either stops the configuration otherwise.
function(larkspire_check_package_context_tag text)
  string(LENGTH "${text}" length)
  # "!" to "~": the printable characters without the blank; a semicolon would be a list here.
  if(NOT length EQUAL 12 OR NOT text MATCHES "^[!-~]+$")
    message(FATAL_ERROR "LARKSPIRE_PACKAGE_CONTEXT_TAG is not 12 printable ASCII characters without white space: got ${length} characters")
  endif()
endfunction()

function(larkspire_check_package_public_key text)
  string(LENGTH "${text}" length)
  # 32 bytes are 43 characters of 6 bits and one "="; the last 2 bits of the 43rd are padding, 0.
  if(NOT length EQUAL 44 OR NOT text MATCHES "^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$")
    message(FATAL_ERROR "LARKSPIRE_PACKAGE_PUBLIC_KEY is not the Base64 text of 32 bytes (44 characters): got ${length} characters")
  endif()
endfunction()
