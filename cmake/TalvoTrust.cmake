# The rule for what a build may trust, kept apart from the configure so that a
# script-mode test can run it over a table of settings.

# The hosts that the development certificate names (subjectAltName
# DNS:localhost, IP:127.0.0.1): only a build for one of them may trust it.
set(TALVO_DEVELOPMENT_HOSTS localhost 127.0.0.1)

# Sets out_var to why a build for service host `host` with
# TALVO_TRUSTED_CERTIFICATE set to `trust` must not be configured, or to an
# empty string when it may.
function(talvo_trust_error host trust out_var)
  string(TOUPPER "${trust}" flag)
  if(NOT flag MATCHES "^(ON|OFF|YES|NO|TRUE|FALSE|Y|N|1|0|)$")
    string(CONCAT error
           "TALVO_TRUSTED_CERTIFICATE is ON (trust the development certificate that the build makes) or "
           "OFF (a production build: trust the system store only), not \"${trust}\".")
  elseif(flag MATCHES "^(ON|YES|TRUE|Y|1)$" AND NOT host IN_LIST TALVO_DEVELOPMENT_HOSTS)
    string(REPLACE ";" " or " hosts "${TALVO_DEVELOPMENT_HOSTS}")
    string(CONCAT error
           "TALVO_TRUSTED_CERTIFICATE=ON trusts the development certificate, which is only for a development "
           "host (${hosts}), but TALVO_SERVICE_HOST is \"${host}\". "
           "Configure a build for that host with -DTALVO_TRUSTED_CERTIFICATE=OFF.")
  else()
    set(error "")
  endif()
  set(${out_var} "${error}" PARENT_SCOPE)
endfunction()
