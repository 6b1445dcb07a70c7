({zorv _t2=zorv_alloc(TAG_FUN,4);CELL(_t2)->f[0]=(zorv)&o__lam1;CELL(_t2)->f[1]=1;CELL(_t2)->f[2]=0;_t2;})
static zorv o__lam1(zorv o_x_24u4_24u80_24u98){ return ({zorv _t1=0;if(zorv_ilt(o_x_24u4_24u80_24u98,MK_INT(3))){_t1=MK_INT(1);}else{_t1=o_small_24u79_24u97(zorv_sub(o_x_24u4_24u80_24u98,MK_INT(3)));}_t1;}); }
