# Makes FOLDER/<name> a link to FOLDER/PROGRAM for each name of NAMES (the fuzzers of the
# fuzzing build, which are one program): -DPROGRAM=<file name> -DFOLDER=<dir> -DNAMES=<a;b;...>
foreach(name ${NAMES})
  file(CREATE_LINK ${PROGRAM} ${FOLDER}/${name} SYMBOLIC)
endforeach()
