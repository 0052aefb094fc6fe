-- The biometric statements and RECOGNIZE as the shell shows them, without
-- sample images: catalog entries, syntax and file refusals, and a
-- RECOGNIZE whose query image cannot be read.
create biometric provider eyes modality iris;
create biometric index byeye on iris;
create biometric gadget g;
biometric enroll alice modality iris provider zorq_iris sample 'nosuch.png';
biometric enroll alice modality iris provider zorq_iris sample '../../etc/passwd';
biometric enroll 'al ice' modality iris provider zorq_iris sample 'a.png';
biometric_verify alice modality iris provider zorq_iris sample 'a.png';
biometric identify modality fingerprint provider zorq_finger sample 'a.png' top 101;
biometric identify modality fingerprint provider zorq_finger sample 'a.png';
biometric frobnicate;
create table pics (id long primary key, img storage, name char(10));
recognize img from pics where image = 'nosuch.png';
recognize name from pics where image = 'nosuch.png';
recognize img from pics where match = 80;
