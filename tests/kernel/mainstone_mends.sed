# The six lines of the 2.6.12 tree that gcc 12 does not take, applied to
# the mainstone test's own copy of the tree. get_user's result register
# must not be read-only (a pointer to const gives a const typeof), nor
# put_user's value register const (gcc then passes the value in another
# register and the tree's own register check stops the assembler); the
# unaligned readers likewise; pxa.c's forward declarations of static
# objects must be static.
s/register typeof(\*(p)) __r2 asm("r2");/register typeof(*(p) + 0) __r2 asm("r2");/
s/const register typeof(\*(p)) __r2 asm("r2") = (x);/register typeof(*(p)) __r2 asm("r2") = (x);/
s/__typeof__(\*(ptr)) __v;/__typeof__(*(ptr) + 0) __v;/
s/^extern struct uart_pxa_port serial_pxa_ports\[\];/static struct uart_pxa_port serial_pxa_ports[];/
s/^extern struct uart_driver serial_pxa_reg;/static struct uart_driver serial_pxa_reg;/
