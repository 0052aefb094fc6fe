# A database name every statement can reach: no blanks at either end, at
# most 32 characters (33 and 32 'k' below).
create database ' lead';
create database 'trail ';
create database kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk;
add database ' lead';
create database kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk;
drop database kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkxyz;
connect kkkkkkkkkkkkkkkkkkkkkkkkkkkkkkkk;
