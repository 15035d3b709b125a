# Cross-compiles for 64-bit ARM Linux (Raspberry Pi 4 and 5, ARM laptops) with Debian's cross compiler, against
# the arm64 libraries that multiarch installs beside the machine's own (dpkg --add-architecture arm64).
# scripts/build-arm64.sh builds build-arm64/ with it; the tests run there under qemu-aarch64.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(kov_triplet aarch64-linux-gnu)
set(CMAKE_C_COMPILER ${kov_triplet}-gcc)
set(CMAKE_CXX_COMPILER ${kov_triplet}-g++)
set(CMAKE_LIBRARY_ARCHITECTURE ${kov_triplet})

# GCC for arm64 fuses a * b + c into one rounding by default. The project turns that off for its own targets;
# passing it here as well covers every compile of the tree, JUCE's helper programs and CMake's checks included.
set(CMAKE_C_FLAGS_INIT "-ffp-contract=off")
set(CMAKE_CXX_FLAGS_INIT "-ffp-contract=off")

# The arm64 .pc files, and no x86-64 ones.
set(PKG_CONFIG_EXECUTABLE ${kov_triplet}-pkg-config CACHE FILEPATH "pkg-config for arm64")

# Multiarch keeps the arm64 headers and libraries in the machine's own root, in their triplet folders.
set(CMAKE_FIND_ROOT_PATH /usr/${kov_triplet})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)

# Target programs that the build runs (JUCE's LV2 and VST3 description helpers) and the tests run through it.
find_program(KOV_QEMU_AARCH64 qemu-aarch64)
if(NOT KOV_QEMU_AARCH64)
    message(FATAL_ERROR "qemu-aarch64 is missing: install Debian's qemu-user")
endif()
set(CMAKE_CROSSCOMPILING_EMULATOR "${KOV_QEMU_AARCH64}")
