# x86 in 32-bit mode with the host compiler (-m32) and Debian's i386 multiarch libraries: the
# target's widths of long, size_t and pointers, its unsigned char, and IEEE double arithmetic in
# SSE registers as ARM's VFP does it (x87's extended precision rounds differently). The programs
# run natively, so every test runs, those of the simulated kernel included.
set(VANT_I386_FLAGS "-m32 -funsigned-char -msse2 -mfpmath=sse")
set(CMAKE_C_FLAGS_INIT "${VANT_I386_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${VANT_I386_FLAGS}")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-m32")
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig)
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)
