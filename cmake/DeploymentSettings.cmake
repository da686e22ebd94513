# Values that belong to a deployment rather than to the code. The defaults live under the reserved
# ".example" top-level domain; a release build sets its own with -D on the cmake command line.
# The host relations the web environment relies on hold for the defaults and must hold for any
# replacement: the production and API hosts sit directly below the web domain, and the staging
# web-app host directly below the staging hosting domain.
set(NORV_WEB_DOMAIN "norv.example" CACHE STRING "The product's web domain")
set(NORV_STAGING_DOMAIN "norv-staging.example" CACHE STRING "The staging hosting domain")
set(NORV_PRODUCTION_HOST "app.${NORV_WEB_DOMAIN}" CACHE STRING "Production web-app host")
set(NORV_API_HOST "api.${NORV_WEB_DOMAIN}" CACHE STRING "API host")
set(NORV_STAGING_HOST "norv-app.${NORV_STAGING_DOMAIN}" CACHE STRING "Staging web-app host")
set(NORV_CHECKOUT_HOST "checkout.pay.example" CACHE STRING "Payment checkout host")
set(NORV_BILLING_HOST "billing.pay.example" CACHE STRING "Payment billing host")
set(NORV_SUPPORT_ADDRESS "support@${NORV_WEB_DOMAIN}" CACHE STRING "Support e-mail address")
set(NORV_WEB_SITE "https://${NORV_WEB_DOMAIN}/" CACHE STRING "The product's web site")
set(NORV_UPDATE_HOST "updates.${NORV_WEB_DOMAIN}" CACHE STRING "Update feed server host")
set(NORV_TEAM "NORVTEAM01" CACHE STRING "The maker's 10-character developer team identifier")
# Code signatures: the roots a signing chain must end in and the certificates of the notary, as PEM
# files outside any bundle. The defaults are the development identity that cmake/NorvCodesign.cmake
# generates into the build folder; a release build names its own.
set(NORV_CODESIGN_TRUSTED_ROOTS "${CMAKE_BINARY_DIR}/codesign/development-root.pem" CACHE FILEPATH
    "PEM file of the trusted code-signing roots")
set(NORV_CODESIGN_NOTARY_ROOTS "${CMAKE_BINARY_DIR}/codesign/development-notary.pem" CACHE FILEPATH
    "PEM file of the trusted notary certificates")
# Sign-in: the identity providers' published addresses. Tests point them at loopback stand-ins.
set(NORV_GOOGLE_AUTHORIZATION_ENDPOINT "https://accounts.google.com/o/oauth2/v2/auth" CACHE STRING
    "Google OAuth 2.0 authorization endpoint")
set(NORV_GOOGLE_TOKEN_ENDPOINT "https://oauth2.googleapis.com/token" CACHE STRING "Google OAuth 2.0 token endpoint")
# An iOS client identifier ends with ".apps." and this domain; its callback scheme is the
# identifier reversed under the same domain.
set(NORV_GOOGLE_CLIENT_ID_DOMAIN "googleusercontent.com" CACHE STRING "Google's client-identifier domain")
# The application's Google iOS client identifier, written into Info.plist as NORVGoogleIOSClientID;
# empty leaves Google sign-in unavailable in the build.
set(NORV_GOOGLE_IOS_CLIENT_ID "" CACHE STRING "Google OAuth client identifier of the application")
set(NORV_APPLE_AUTHORIZATION_ENDPOINT "https://appleid.apple.com/auth/authorize" CACHE STRING
    "Sign in with Apple authorization page")
set(NORV_APPLE_IDENTITY_HOST "idmsa.apple.com" CACHE STRING
    "Apple's identity-service sign-in host, the second host the sign-in window may load")
# The tunnel's node probe: a plain-HTTP address beyond the node that answers every request with a
# status below 500. The providers request it through the tunnel before they report connected and
# then periodically; tests point it at a loopback site through NORV_TUNNEL_PROBE_URL.
set(NORV_TUNNEL_PROBE_URL "http://probe.${NORV_WEB_DOMAIN}/" CACHE STRING "Destination of the tunnel's node probe")
string(LENGTH "${NORV_TEAM}" norv_team_length)
if(NOT norv_team_length EQUAL 10)
  message(FATAL_ERROR "NORV_TEAM must be 10 characters")
endif()

set(NORV_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/src/foundation/DeploymentSettings.h.in
               ${NORV_GENERATED_DIR}/foundation/DeploymentSettings.h @ONLY)
