# Turns the waterfall page into a C++ raw string literal that trace.cpp
# includes: cmake -DIN=page.html -DOUT=page.inc -P embed_page.cmake
file(READ ${IN} content)
file(WRITE ${OUT} "R\"tarsk_page(${content})tarsk_page\"\n")
