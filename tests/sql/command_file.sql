# Comment lines, "--" lines, blank lines and CR LF ends are skipped;
-- leading blanks and tabs before a statement are dropped.

   	   
  	 HELP foo;
