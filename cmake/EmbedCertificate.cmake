# Writes the header that carries the development certificate's PEM text.
#   cmake -DPEM=<certificate file> -DTEMPLATE=<header.in> -DOUTPUT=<header> -P EmbedCertificate.cmake
# The header is rewritten only when its text changes.
cmake_minimum_required(VERSION 3.25)
file(READ "${PEM}" TALVO_TRUSTED_CERTIFICATE_PEM)
# Exactly one PEM certificate; this also keeps the raw string's delimiter out.
if(NOT TALVO_TRUSTED_CERTIFICATE_PEM MATCHES
   "^-----BEGIN CERTIFICATE-----\n[A-Za-z0-9+/=\n]+-----END CERTIFICATE-----\n$")
  message(FATAL_ERROR "${PEM} does not hold exactly one PEM certificate")
endif()
configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
