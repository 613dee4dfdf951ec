# Build configuration of the network endpoints. Nothing secret is compiled in: the signaling
# token and the TURN credential come from the environment or the config file at run time
# (see src/app/config/build_config.cpp). The defaults point at a local signaling server.
set(ORVANTA_SIGNALING_BASE "http://127.0.0.1:8787/signal.php" CACHE STRING
    "Signaling endpoint without its token")
set(ORVANTA_TURN_HOST "" CACHE STRING "Host name of the TURN server (empty: none)")
set(ORVANTA_TURN_USER "" CACHE STRING "TURN user name")
set(ORVANTA_STUN_HOSTS "stun.l.google.com,stun1.l.google.com" CACHE STRING
    "Public STUN servers, port 19302")
set(ORVANTA_PRIVACY_URL "http://127.0.0.1:8787/privacy" CACHE STRING "Privacy page")
set(ORVANTA_TERMS_URL "http://127.0.0.1:8787/terms" CACHE STRING "Terms page")
set(ORVANTA_SUPPORT_URL "http://127.0.0.1:8787/support" CACHE STRING "Support page")
set(ORVANTA_BUILD_NUMBER "1" CACHE STRING "Build number shown after the version (Version 0.1.0+1)")
