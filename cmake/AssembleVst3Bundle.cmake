# Puts the binaries of two builds of the VST3 bundle, each in its own Contents/<arch>-linux folder, into one
# bundle: a host loads the folder of its own processor. The description (Contents/Resources) must be the same in
# both, or the bundle would tell one host something else than it loads.
# Usage: cmake -DFIRST=<bundle> -DSECOND=<bundle> -DOUTPUT=<bundle> -P AssembleVst3Bundle.cmake
foreach(bundle IN ITEMS FIRST SECOND)
    file(GLOB binaries LIST_DIRECTORIES false "${${bundle}}/Contents/*-linux/*.so")
    if(NOT binaries)
        message(FATAL_ERROR "${${bundle}} holds no Contents/<arch>-linux/*.so: build it first")
    endif()
endforeach()

file(GLOB_RECURSE first_resources RELATIVE "${FIRST}/Contents/Resources" "${FIRST}/Contents/Resources/*")
file(GLOB_RECURSE second_resources RELATIVE "${SECOND}/Contents/Resources" "${SECOND}/Contents/Resources/*")
if(NOT first_resources STREQUAL second_resources)
    message(FATAL_ERROR "The bundles' Contents/Resources differ: ${first_resources} against ${second_resources}")
endif()
foreach(file IN LISTS first_resources)
    file(SHA256 "${FIRST}/Contents/Resources/${file}" first_hash)
    file(SHA256 "${SECOND}/Contents/Resources/${file}" second_hash)
    if(NOT first_hash STREQUAL second_hash)
        message(FATAL_ERROR "Contents/Resources/${file} differs between ${FIRST} and ${SECOND}")
    endif()
endforeach()

# Assembled beside the output and renamed into place, so that a failed run never leaves half a bundle.
set(scratch "${OUTPUT}.partial")
file(REMOVE_RECURSE "${scratch}")
file(COPY "${FIRST}/" DESTINATION "${scratch}")
file(GLOB second_folders LIST_DIRECTORIES true "${SECOND}/Contents/*-linux")
foreach(folder IN LISTS second_folders)
    get_filename_component(name "${folder}" NAME)
    if(EXISTS "${scratch}/Contents/${name}")
        message(FATAL_ERROR "Both bundles hold Contents/${name}: give two builds for different processors")
    endif()
    file(COPY "${folder}" DESTINATION "${scratch}/Contents")
endforeach()
file(REMOVE_RECURSE "${OUTPUT}")
file(RENAME "${scratch}" "${OUTPUT}")
