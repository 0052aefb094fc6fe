# An administrator of another database who disconnects lands in "default"
# without a login: none of the statements that test a privilege letter runs
# there, and "default" keeps its administrator.
create database sales;
connect sales;
add user salesmgr,salespw1,a;
change user privilege salesmgr A;
login salesmgr,salespw1;
disconnect;
add user eve,evepass1,a;
drop user quorvane;
change user privilege quorvane o;
change password evepass1;
add group evil, eve;
unlock database default;
create superuser eve, evepass1;
login quorvane,tolvibe;
show user account summary;
