# A room's front: an include folder in the build tree that holds links to the
# given headers of the room and nothing else, so that what links the room can
# include those headers and no other of it.
#
#   lp_front(<target> <PUBLIC|INTERFACE> <prefix> <source folder> <header>...)
#
# gives <target> the folder, where each header is reached as <prefix>/<header>.
function(lp_front target scope prefix source)
  set(root ${CMAKE_BINARY_DIR}/fronts/${target})
  file(REMOVE_RECURSE ${root})
  foreach(header ${ARGN})
    get_filename_component(folder ${root}/${prefix}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${folder})
    file(CREATE_LINK ${source}/${header} ${root}/${prefix}/${header} SYMBOLIC)
  endforeach()
  target_include_directories(${target} ${scope} ${root})
endfunction()
