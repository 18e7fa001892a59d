// Seat of the update banner. The root view shows it only while bannerVisible() holds.
export { UpdateBanner, type UpdateBannerProps } from "../update/UpdateBanner";
