# Writes a C++ source holding a text file as a raw string literal.
# Usage: cmake -DINPUT=file -DOUTPUT=file.cpp -DSYMBOL=name -P EmbedScript.cmake
file(READ ${INPUT} content)
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.\nnamespace calvento::gtk {\nextern const char ${SYMBOL}[];\nconst char ${SYMBOL}[] = R\"CALVENTOJS(${content})CALVENTOJS\";\n}\n")
