# Only the home's own identity or an administrator of "default" makes the
# superuser, and a user name is one name whatever its case.
login quorvane,tolvibe;
add user olga,olgapw12,o;
add user Olga,otherpw1,o;
add user OLGA,olgapw12,m;
login olga,olgapw12;
create superuser evil, evilpw12;
login evil,evilpw12;
drop user quorvane;
login quorvane,tolvibe;
create superuser Olga, rootpw12;
create superuser root, rootpw12;
create superuser root2, rootpw12;
login root,rootpw12;
drop user OLGA;
drop user olga;
