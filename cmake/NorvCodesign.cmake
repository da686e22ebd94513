# Code signatures of the bundles the build lays out.
#
# A release build names its identity: NORV_CODESIGN_KEY and NORV_CODESIGN_CERTIFICATES (PEM key,
# and certificate chain leaf first), NORV_NOTARY_KEY and NORV_NOTARY_CERTIFICATES for the
# notarization ticket, and the deployment settings NORV_CODESIGN_TRUSTED_ROOTS and
# NORV_CODESIGN_NOTARY_ROOTS for the roots the programs trust. Without a release identity the build
# generates a development one with openssl into <build>/codesign, once: a root, a Developer ID
# intermediate and a leaf of the team NORV_TEAM, and a notary below a root of its own; the
# deployment settings' defaults are those roots. Its keys never leave the build folder.
#
# norv_codesign_bundle(<target> <bundle folder> <identifier>)
#   After every build of target, seals the laid-out bundle under the signing identifier and
#   staples a ticket. Call it for nested bundles first, then for the bundle that holds them, and
#   after the commands that place the nested bundles.
include_guard(GLOBAL)

set(NORV_CODESIGN_KEY "" CACHE FILEPATH "Release code-signing key (PEM); empty for the development identity")
set(NORV_CODESIGN_CERTIFICATES "" CACHE FILEPATH "Release code-signing certificate chain (PEM, leaf first)")
set(NORV_NOTARY_KEY "" CACHE FILEPATH "Release notary key (PEM)")
set(NORV_NOTARY_CERTIFICATES "" CACHE FILEPATH "Release notary certificate chain (PEM, leaf first)")

set(norv_codesign_folder ${CMAKE_BINARY_DIR}/codesign)

if(NORV_CODESIGN_KEY)
  if(NOT NORV_CODESIGN_CERTIFICATES)
    message(FATAL_ERROR "NORV_CODESIGN_KEY needs NORV_CODESIGN_CERTIFICATES")
  endif()
  if(NORV_CODESIGN_TRUSTED_ROOTS STREQUAL "${norv_codesign_folder}/development-root.pem")
    message(FATAL_ERROR "a release identity needs NORV_CODESIGN_TRUSTED_ROOTS set to the release roots")
  endif()
  if(NOT NORV_NOTARY_KEY OR NOT NORV_NOTARY_CERTIFICATES)
    message(WARNING "no notary identity: the bundles get no notarization ticket, so no update check accepts them")
  endif()
  set(norv_codesign_key ${NORV_CODESIGN_KEY})
  set(norv_codesign_certificates ${NORV_CODESIGN_CERTIFICATES})
  set(norv_notary_key ${NORV_NOTARY_KEY})
  set(norv_notary_certificates ${NORV_NOTARY_CERTIFICATES})
  add_custom_target(norv_codesign_identity)
else()
  find_program(NORV_OPENSSL openssl REQUIRED)
  file(MAKE_DIRECTORY ${norv_codesign_folder})
  set(dir ${norv_codesign_folder})
  set(norv_codesign_key ${dir}/development-signing.key.pem)
  set(norv_codesign_certificates ${dir}/development-signing.chain.pem)
  set(norv_notary_key ${dir}/development-notary-signer.key.pem)
  set(norv_notary_certificates ${dir}/development-notary-signer.pem)
  set(root ${dir}/development-root.pem)
  set(notary_root ${dir}/development-notary.pem)
  if(NOT NORV_CODESIGN_TRUSTED_ROOTS STREQUAL "${root}" OR NOT NORV_CODESIGN_NOTARY_ROOTS STREQUAL "${notary_root}")
    message(WARNING "the trusted roots are not the development identity's, and no release identity is set: "
                    "the programs of this build will not accept the bundles it signs")
  endif()
  set(concatenate ${dir}/concatenate.cmake)
  file(WRITE ${concatenate} "file(READ \${FIRST} first)\nfile(READ \${SECOND} second)\nfile(WRITE \${OUTPUT} \"\${first}\${second}\")\n")

  set(key_options genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256)
  set(certificate_options req -x509 -new -days 3650)
  set(ca_extensions -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign")
  set(leaf_extensions -addext "basicConstraints=critical,CA:FALSE" -addext "keyUsage=critical,digitalSignature")
  # The extensions that the update requirement's Developer ID clauses look for.
  set(developer_id_ca_extension -addext "1.2.840.113635.100.6.2.6=DER:05:00")
  set(developer_id_application_extension -addext "1.2.840.113635.100.6.1.13=DER:05:00")

  add_custom_command(
    OUTPUT ${root} ${notary_root} ${norv_codesign_key}
           ${norv_codesign_certificates} ${norv_notary_key} ${norv_notary_certificates}
    COMMAND ${NORV_OPENSSL} ${key_options} -out development-root.key.pem
    COMMAND ${NORV_OPENSSL} ${certificate_options} -key development-root.key.pem
            -subj "/CN=NORV Development Root/O=NORV Development" ${ca_extensions}
            -out ${root}
    COMMAND ${NORV_OPENSSL} ${key_options} -out development-intermediate.key.pem
    COMMAND ${NORV_OPENSSL} ${certificate_options} -key development-intermediate.key.pem
            -subj "/CN=NORV Development Developer ID CA/O=NORV Development"
            -CA ${root} -CAkey development-root.key.pem
            ${ca_extensions} ${developer_id_ca_extension} -out development-intermediate.pem
    COMMAND ${NORV_OPENSSL} ${key_options} -out ${norv_codesign_key}
    COMMAND ${NORV_OPENSSL} ${certificate_options} -key ${norv_codesign_key}
            -subj "/CN=NORV Development Signing/OU=${NORV_TEAM}/O=NORV Development"
            -CA development-intermediate.pem -CAkey development-intermediate.key.pem
            ${leaf_extensions} -addext "extendedKeyUsage=codeSigning" ${developer_id_application_extension}
            -out development-signing.pem
    COMMAND ${CMAKE_COMMAND} -DFIRST=development-signing.pem -DSECOND=development-intermediate.pem
            -DOUTPUT=${norv_codesign_certificates} -P ${concatenate}
    COMMAND ${NORV_OPENSSL} ${key_options} -out development-notary-root.key.pem
    COMMAND ${NORV_OPENSSL} ${certificate_options} -key development-notary-root.key.pem
            -subj "/CN=NORV Development Notary Root/O=NORV Development" ${ca_extensions}
            -out ${notary_root}
    COMMAND ${NORV_OPENSSL} ${key_options} -out ${norv_notary_key}
    COMMAND ${NORV_OPENSSL} ${certificate_options} -key ${norv_notary_key}
            -subj "/CN=NORV Development Notary/O=NORV Development"
            -CA ${notary_root} -CAkey development-notary-root.key.pem
            ${leaf_extensions} -out ${norv_notary_certificates}
    WORKING_DIRECTORY ${dir}
    COMMENT "Generating the development signing identity in ${dir}"
    VERBATIM)
  # Part of every build, so that the programs of a development build find the roots they trust.
  add_custom_target(norv_codesign_identity ALL
    DEPENDS ${root} ${notary_root} ${norv_codesign_key} ${norv_notary_key})
  # The adapter's tests check that this identity, made by openssl, signs bundles the checks accept.
  if(TARGET norv_adapters_linux_codesign_tests)
    add_dependencies(norv_adapters_linux_codesign_tests norv_codesign_identity norv-codesign)
    target_compile_definitions(norv_adapters_linux_codesign_tests PRIVATE
      NORV_DEVELOPMENT_CODESIGN_FOLDER="${dir}" NORV_CODESIGN_TOOL="$<TARGET_FILE:norv-codesign>")
  endif()
endif()

# The functions below run where another folder's CMakeLists.txt calls them.
set_property(GLOBAL PROPERTY NORV_CODESIGN_KEY_FILE ${norv_codesign_key})
set_property(GLOBAL PROPERTY NORV_CODESIGN_CERTIFICATES_FILE ${norv_codesign_certificates})
set_property(GLOBAL PROPERTY NORV_NOTARY_KEY_FILE ${norv_notary_key})
set_property(GLOBAL PROPERTY NORV_NOTARY_CERTIFICATES_FILE ${norv_notary_certificates})

function(norv_codesign_bundle target bundle identifier)
  get_property(key GLOBAL PROPERTY NORV_CODESIGN_KEY_FILE)
  get_property(certificates GLOBAL PROPERTY NORV_CODESIGN_CERTIFICATES_FILE)
  get_property(notary_key GLOBAL PROPERTY NORV_NOTARY_KEY_FILE)
  get_property(notary_certificates GLOBAL PROPERTY NORV_NOTARY_CERTIFICATES_FILE)
  set(notary)
  if(notary_key AND notary_certificates)
    set(notary --notary-key ${notary_key} --notary-certificate ${notary_certificates})
  endif()
  add_dependencies(${target} norv-codesign norv_codesign_identity)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND $<TARGET_FILE:norv-codesign> --identifier ${identifier} --key ${key}
            --certificates ${certificates} ${notary} ${bundle}
    COMMENT "Signing ${bundle} as ${identifier}"
    VERBATIM)
endfunction()
