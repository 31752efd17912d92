# The object library glibc-math: glibc 2.36's maths functions (third_party/glibc-math) that the
# converter and the kernel call, built as glibc builds them for x86-64 (the same compiler options,
# one version per instruction set), with headers that stand in for glibc's internal ones
# (converter/windows/glibc-math/include) and the choice of version by processor
# (converter/windows/glibc-math/dispatch.c).
set(glibc ${repo}/third_party/glibc-math)
set(dbl ${glibc}/sysdeps/ieee754/dbl-64)
set(flt ${glibc}/sysdeps/ieee754/flt-32)
set(multiarch ${glibc}/sysdeps/x86_64/fpu/multiarch)

# The SSE2 versions of the functions that have others: glibc's multiarch files rename them so.
function(sse2_version file)
  set_source_files_properties(${file} PROPERTIES COMPILE_DEFINITIONS "${ARGN}")
endfunction()
sse2_version(${dbl}/s_sin.c __sin=__sin_sse2 __cos=__cos_sse2)
sse2_version(${dbl}/s_sincos.c __sincos=__sincos_sse2)
sse2_version(${dbl}/s_tan.c __tan=__tan_sse2)
sse2_version(${dbl}/s_atan.c __atan=__atan_sse2)
sse2_version(${dbl}/e_atan2.c __ieee754_atan2=__ieee754_atan2_sse2)
sse2_version(${dbl}/e_asin.c __ieee754_asin=__ieee754_asin_sse2 __ieee754_acos=__ieee754_acos_sse2)
sse2_version(${dbl}/e_exp.c __exp=__ieee754_exp_sse2)
sse2_version(${dbl}/e_log.c __log=__ieee754_log_sse2)
sse2_version(${dbl}/e_pow.c __pow=__ieee754_pow_sse2)
sse2_version(${dbl}/s_expm1.c __expm1=__expm1_sse2)
sse2_version(${dbl}/s_log1p.c __log1p=__log1p_sse2)
sse2_version(${flt}/s_sincosf.c SINCOSF=__sincosf_sse2)
set(sources)
foreach(name s_sin s_sincos s_tan s_atan e_atan2 e_asin e_exp e_log e_pow s_expm1 s_log1p)
  list(APPEND sources ${dbl}/${name}.c)
endforeach()
list(APPEND sources ${flt}/s_sincosf.c)

# The FMA and FMA4 versions, with glibc's own files and options for them.
set(fma_versions s_sin s_sincos s_tan s_atan e_atan2 e_asin e_exp e_log e_pow s_expm1 s_log1p s_sincosf)
set(fma4_versions s_sin s_sincos s_tan s_atan e_atan2 e_asin e_exp e_log e_pow)
foreach(name ${fma_versions})
  set_source_files_properties(${multiarch}/${name}-fma.c PROPERTIES COMPILE_OPTIONS "-mfma;-mavx2")
  list(APPEND sources ${multiarch}/${name}-fma.c)
endforeach()
foreach(name ${fma4_versions})
  set_source_files_properties(${multiarch}/${name}-fma4.c PROPERTIES COMPILE_OPTIONS "-mfma4")
  list(APPEND sources ${multiarch}/${name}-fma4.c)
endforeach()

# What they share and the functions that have one version only, with the error handling of the
# versions of their names that Linux programs are linked with (the *_compat wrappers).
list(APPEND sources
  ${dbl}/branred.c ${dbl}/sincostab.c ${dbl}/e_exp_data.c ${dbl}/e_log_data.c
  ${dbl}/e_pow_log_data.c ${dbl}/math_err.c ${flt}/s_sincosf_data.c ${flt}/math_errf.c
  ${dbl}/e_log10.c ${dbl}/e_sinh.c ${dbl}/e_cosh.c ${dbl}/s_tanh.c ${dbl}/s_asinh.c
  ${dbl}/e_acosh.c ${dbl}/e_atanh.c ${flt}/e_acosf.c ${dbl}/s_modf.c ${dbl}/e_fmod.c
  ${glibc}/math/w_asin_compat.c ${glibc}/math/w_acos_compat.c ${glibc}/math/w_atan2_compat.c
  ${glibc}/math/w_log10_compat.c ${glibc}/math/w_sinh_compat.c ${glibc}/math/w_cosh_compat.c
  ${glibc}/math/w_acosh_compat.c ${glibc}/math/w_atanh_compat.c ${glibc}/math/w_acosf_compat.c
  ${glibc}/math/w_sqrt_compat.c ${glibc}/math/w_sqrtf_compat.c ${glibc}/math/w_fmod_compat.c
  ${glibc}/sysdeps/ieee754/k_standard.c ${glibc}/sysdeps/ieee754/k_standardf.c)

add_library(glibc-math OBJECT ${sources} ${repo}/converter/windows/glibc-math/dispatch.c)
set_target_properties(glibc-math PROPERTIES C_STANDARD 11 C_EXTENSIONS ON)
target_include_directories(glibc-math PRIVATE
  ${repo}/converter/windows/glibc-math/include ${glibc} ${dbl} ${flt})
# glibc's options for its maths library (Makeconfig, and Debian's -O2): rounding that may change,
# no errno from the compiler's own expansions, constants merged. The optimisation level and the
# contraction of products and sums into FMA instructions (GNU C's default) decide the last bits.
set(glibc_options -O2 -fgnu89-inline -fmerge-all-constants -frounding-math -fno-common -fno-math-errno)
target_compile_options(glibc-math PRIVATE ${glibc_options})
# As glibc's math/Makefile: without it the compiler drops the multiplication that quiets a
# signalling NaN.
set_source_files_properties(${dbl}/s_modf.c PROPERTIES COMPILE_OPTIONS -fsignaling-nans)
# glibc's sources are kept as they are: their warnings are not ours to fix.
set_property(SOURCE ${sources} APPEND PROPERTY COMPILE_OPTIONS
  -w -include ${repo}/converter/windows/glibc-math/include/glibc-build.h)
