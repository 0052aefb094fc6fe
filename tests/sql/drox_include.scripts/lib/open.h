/*
 * Declares the int y only where NOT_DEFINED is defined beforehand.
 */
#ifdef NOT_DEFINED
int y;
