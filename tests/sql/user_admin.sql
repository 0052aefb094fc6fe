-- An administrator adds, changes and drops an ordinary user.
login quorvane,tolvibe;
add user bob,secret1,o;
add user bob,secret1,o;
add user ann,short,o;
change user privilege bob a;
change user privilege bob m;
change manager bob quorvane;
change password abc-def;
drop user bob;
drop user bob;
