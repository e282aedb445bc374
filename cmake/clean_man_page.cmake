# Rewrites the option lines help2man made from the tool's --help into plain manual-page text:
# the argument parser's type and range annotations ("N:INT in [1 - 4096]", "fd|auto:{fd,auto}")
# are dropped, leaving the argument's name, and "Needs: --show" becomes "(with --show)".
#   cmake -DPAGE=resmin.1 -P clean_man_page.cmake
file(READ ${PAGE} text)
string(REGEX REPLACE ":(INT|UINT|FLOAT|NUMBER|TEXT)( in \\[[^\n]*\\\\- [^]\n]*\\])?" "" text "${text}")
string(REGEX REPLACE ":{[^}\n]*}" "" text "${text}")
string(REGEX REPLACE " Needs: ([^\n]*)" " (with \\1)" text "${text}")
string(REGEX REPLACE " Excludes: ([^\n]*)" " (not with \\1)" text "${text}")
file(WRITE ${PAGE} "${text}")
